// Intentionally empty until resources are compiled in.
