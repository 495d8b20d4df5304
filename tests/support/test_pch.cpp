// Nothing of its own: this unit builds the precompiled headers the tests
// share (tests/CMakeLists.txt).
