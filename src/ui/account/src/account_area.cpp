// The account screens: signing in, the account page and its dialogs.
