#pragma once
// The data folder in use, and its move.
//
// Every writer of the data folder (downloads, Java runtimes, loader installs, skins, the skin
// library, accounts; instances and the launch as they come) holds a DataFolderUse while it
// writes, and builds its paths from the folder only once it holds one:
//
//   DataFolderUse use;                                // fails while the folder is being moved
//   const auto file = use.dir() / "skins" / name;     // the folder as it stands under the hold
//   fs::write_file_atomic(file, png);
//
// The move holds a DataFolderMove: it waits until no use is held, and while it lasts every new
// use fails at once with a message for the page. So nothing is written into the old folder
// after its copy was taken, nor while it is emptied. Uses never wait, so they nest freely (a
// launch that holds one calls the downloader, whose worker threads take their own) and can
// never deadlock with a move; a move waits only for the uses that began before it.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <new>

namespace cv {

class DataFolderUse {
 public:
  // Throws cv::Error "The data folder is being moved; …" (Czech or English) during a move.
  DataFolderUse();
  // For a writer that may skip its write (a cache): holds unless a move runs; see held().
  explicit DataFolderUse(std::nothrow_t);
  ~DataFolderUse();
  bool held() const { return held_; }
  DataFolderUse(const DataFolderUse&) = delete;
  DataFolderUse& operator=(const DataFolderUse&) = delete;

  // data_dir(), read under the hold: it cannot change before the hold ends.
  std::filesystem::path dir() const;

 private:
  bool held_ = false;
};

class DataFolderMove {
 public:
  // Waits for any other move, then until no use is held.
  DataFolderMove();
  ~DataFolderMove();
  DataFolderMove(const DataFolderMove&) = delete;
  DataFolderMove& operator=(const DataFolderMove&) = delete;
};

// A move holds the folder (from the end of its wait to its end).
bool data_folder_moving();

// Test seam: called on the move's thread, with the number of uses held, each time the move
// finds the folder in use and waits. An empty function removes it.
void set_data_folder_wait_hook_for_tests(std::function<void(size_t uses)> hook);

}  // namespace cv
