// The transports of sync: what carries change sets and the manifest.
