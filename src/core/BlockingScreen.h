// The busy screen the main thread shows while it waits long for the global
// data lock. It reaches the display through a render owner; this program
// has none, so showing it changes nothing.
#pragma once

class BlockingScreen {
public:
    static constexpr const char* kPictureName = "BlockingScreen.jpg";

    static BlockingScreen& Instance();
    virtual ~BlockingScreen() = default;
    BlockingScreen(const BlockingScreen&) = delete;
    BlockingScreen& operator=(const BlockingScreen&) = delete;

    // Each acts only with a render owner. Show counts up (the picture shows
    // from the first), Refresh shows it again, Hide counts down (released at 0).
    void Show();
    void Refresh();
    void Hide();
    int ShowCount() const { return showCount_; }

private:
    BlockingScreen() = default;

    void* renderOwner_ = nullptr;  // nothing sets it: the program never opens a display
    int showCount_ = 0;
};
