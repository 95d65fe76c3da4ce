#pragma once
// The carry grip the heroine's arm posing fits to an object (owned by the arm posing in game/chars):
// where the object sits in her frame and how it is turned. The carrying code reads the hold offset
// and the rotation.
#include "game/chars/lin_pose.h"
