#include <cstdio>

int main() {
    std::fprintf(stderr, "qeldaemon: not available in this build\n");
    return 1;
}
