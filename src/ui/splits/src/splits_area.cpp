// The bill-splitting screens: groups, shared bills and settling up.
