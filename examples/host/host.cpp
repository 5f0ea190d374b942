// A tiny host program, as a studio's engine embeds the launcher: one player on a package and a
// data directory, the launcher's component on a scene object, and frames at 60 a second until
// the game quits or the frame limit is reached. The launcher's log and the game's lines go to
// the player's console output.
//   quillmere_example_host PACKAGE_DIR DATA_DIR [MAX_FRAMES]
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "engine/game_object.h"
#include "engine/player.h"
#include "launcher/quillmere_main_app.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: " << argv[0] << " PACKAGE_DIR DATA_DIR [MAX_FRAMES]\n";
    return 2;
  }
  const int max_frames = argc == 4 ? std::atoi(argv[3]) : 3600;
  std::filesystem::create_directories(argv[2]);
  engine::PlayerSettings settings{.packagePath = argv[1], .persistentDataPath = argv[2]};
  engine::Player player(settings);
  auto root = engine::GameObject::Create("QuillmereMainApp");
  root->AddComponent<QuillmereMainApp>();
  // Transfers and background reads move between frames as on a device, so frames are paced.
  auto next = std::chrono::steady_clock::now();
  int frames = 0;
  while (!player.quitRequested() && frames < max_frames) {
    player.Tick();
    ++frames;
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  const bool quit = player.quitRequested();
  std::cout << "host: " << frames << " frames, " << (quit ? "the game quit" : "frame limit reached")
            << std::endl;
  return quit ? 0 : 1;
}
