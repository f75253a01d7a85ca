namespace pv { int commonPlaceholder() { return 0; } }
