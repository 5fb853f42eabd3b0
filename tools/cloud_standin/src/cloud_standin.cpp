// The local stand-in of the cloud services, on the loopback address.
