#include <Quorvane.h>

using namespace Quorvane;

int main(int argc, char** argv)
{
    System::ParseCommandLine(argc, argv);
    Print("greeting=" + System::GetProperty("greeting", "none"));
    return String::Int("0x1f") == 31 ? 0 : 1;
}
