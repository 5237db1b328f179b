// Process entry. The presentation takes no options: arguments are ignored.
#include "app.h"

int main() {
    return app_main();
}
