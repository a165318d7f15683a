// Loading the core library does no work of its own: every object it needs is
// built on the first call that needs it.
