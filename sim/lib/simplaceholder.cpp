namespace pvsim { int placeholder() { return 0; } }
