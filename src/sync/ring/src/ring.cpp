// The keys on this device, the key ring and the enrolment of a device.
