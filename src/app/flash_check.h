#pragma once

// True when the Flash runtime is missing or older than 9,0,115,0: start-up
// then shows the Flash version warning. A version text that is not one
// counts as good enough.
bool FlashPlayerTooOld();
