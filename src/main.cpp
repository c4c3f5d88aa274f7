#include <cstdio>

int main(int argc, char** argv) {
    std::puts("qvane");
    return 0;
}
