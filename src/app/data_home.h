#pragma once

// Makes the folder that holds data/ the current one. A portable copy (a build
// tree, an unpacked copy) keeps the folder it was started in. An installed
// copy moves into its user's data folder, $XDG_DATA_HOME/stremora (default
// ~/.local/share/stremora), created on first use, so that every path the
// program names relative to its current folder lands there and nothing is
// written where it was started. False, with the reason on standard error,
// when an installed copy has no data folder it can use.
bool EnterDataHome();
