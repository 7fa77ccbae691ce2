// Forks played by hand: the resets the logic registered run when a test says.
#pragma once

namespace tavro::fakes {

// Runs every reset registered so far, as a forked child would.
void play_forked_child();

}  // namespace tavro::fakes
