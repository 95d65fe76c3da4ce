// Anchor of the test programs' precompiled header: GoogleTest and the standard headers most
// cases include are parsed once here, not in every test source.
