// The module's exported entries and its load/unload.
