"""The parts of one simulated device, one module per area of the protocol."""
