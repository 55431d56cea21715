"""Domain-manager simulator: a TLS server speaking the framed message channel, scripted by JSON."""
