namespace pv { int appPlaceholder() { return 0; } }
