// The Cloud & Sync page: sync status, turning sync on, recovery.
