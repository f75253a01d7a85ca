namespace pv { int formsPlaceholder() { return 0; } }
