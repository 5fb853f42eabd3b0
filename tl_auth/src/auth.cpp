// Identity: signing in and out, the session and its tokens.
