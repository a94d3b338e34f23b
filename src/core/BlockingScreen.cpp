// The busy screen's show count, kept behind its render owner.
#include "core/BlockingScreen.h"

BlockingScreen& BlockingScreen::Instance() {
    static BlockingScreen* screen = new BlockingScreen;  // lives to process exit
    return *screen;
}

void BlockingScreen::Show() {
    if (!renderOwner_) return;
    ++showCount_;
}

void BlockingScreen::Refresh() {
    if (!renderOwner_) return;
}

void BlockingScreen::Hide() {
    if (!renderOwner_) return;
    if (showCount_ > 0) --showCount_;
}
