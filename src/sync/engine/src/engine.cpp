// The sync engine: what sync sends, push, pull and apply.
