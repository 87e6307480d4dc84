#pragma once
// Moving the launcher's data folder to a folder the user picked.
#include <functional>
#include <string>
#include <vector>

namespace cv {

// Where the move learns which games are running (the game launcher installs its registry
// here; until then no game is known to run).
void set_running_games_source(std::function<std::vector<std::string>()> source);

// Copies every entry of the data folder except "settings.json" into `dest`, switches the
// `dataDir` setting to `dest`, then empties the old folder. Refuses while a game runs and when
// `dest` resolves to the old folder or into it (PlainError). A failed copy or settings save
// throws cv::Error and leaves the setting and the old folder as they were.
void move_data_dir(const std::string& dest);

}  // namespace cv
