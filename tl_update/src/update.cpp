// The updater: the update feed, the signed download and the hand-over.
