// Receipts captured on another device.
