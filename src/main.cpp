#include "src/lib/app.h"

int main() { return vimo::app_main(); }
