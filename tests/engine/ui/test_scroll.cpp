#include "tests/engine/ui/ui_fixture.h"
