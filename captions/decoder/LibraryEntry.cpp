// Loading this library does no work of its own.
