// quayserver without a window: serves from the command line or the terminal.
#include "app/core/console.h"
#include "app/core/headless.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    quay::app::KeepSecretsOutOfCoreFiles();
    return quay::app::RunHeadless(quay::platform::ProgramArguments(argc, argv));
}
