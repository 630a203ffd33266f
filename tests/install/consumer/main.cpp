#include <Quorvane.h>

using namespace Quorvane;

int main(int argc, char** argv)
{
    System::ParseCommandLine(argc, argv);
    Print("greeting=" + System::GetProperty("greeting", "none"));
    // The library's back ends are reachable through the driver interfaces.
    RegisterBackEnds();
    NetworkDriver* network = NetworkDriver::GetCurrent();
    if (!network || network->GetName() != "ENet") return 1;
    network->Release();
    return String::Int("0x1f") == 31 ? 0 : 1;
}
