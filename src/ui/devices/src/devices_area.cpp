// The device pages: this device, the others, approving a new one.
