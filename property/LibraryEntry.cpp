// Loading the device property library does no work of its own.
