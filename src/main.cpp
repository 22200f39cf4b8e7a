#include "app/run.hpp"

int main(int argc, char** argv) {
  velmiran::run(argc, argv);
}
