"""Soak run of the agent against a loopback server; see soak/README.md."""
