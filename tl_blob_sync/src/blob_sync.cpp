// Attachments between devices: uploading, fetching and their index.
