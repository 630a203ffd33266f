#pragma once

namespace Quorvane
{
    // Key codes of the window's keyboard state: Windows virtual-key numbers,
    // used as indices of Window::KeyDown and Window::KeyHit. The window
    // records both Shift keys under Shift, both Control keys under ControlKey
    // (so RControlKey is the same number) and both Alt keys under Alt.
    //
    // LButton, RButton, MButton, XButton1 and XButton2 are the virtual-key
    // numbers of the mouse buttons; the window's own mouse-button table is
    // numbered differently (1 left, 2 right, 3 middle, 4 second extended,
    // 5 first extended) and is read with Window::MouseDown and MouseHit.
    class Key
    {
    public:
        static constexpr int Alt = 18;
        static constexpr int BackSpace = 8;
        static constexpr int CapsLock = 20;
        static constexpr int ControlKey = 17;
        static constexpr int Delete = 46;
        static constexpr int Down = 40;
        static constexpr int End = 35;
        static constexpr int Enter = 13;
        static constexpr int Escape = 27;
        static constexpr int Home = 36;
        static constexpr int Insert = 45;
        static constexpr int Left = 37;
        static constexpr int NumLock = 144;
        static constexpr int PageDown = 34;
        static constexpr int PageUp = 33;
        static constexpr int RControlKey = 17;
        static constexpr int Right = 39;
        static constexpr int Shift = 16;
        static constexpr int Space = 32;
        // The minus key of the main keyboard; the keypad's is NumPadSubtract.
        static constexpr int Subtract = 189;
        static constexpr int Tab = 9;
        static constexpr int Up = 38;
        static constexpr int Tilde = 192;
        static constexpr int Equals = 187;
        static constexpr int OpenBracket = 219;
        static constexpr int CloseBracket = 221;
        static constexpr int Backslash = 220;
        static constexpr int Semicolon = 186;
        static constexpr int Quotes = 222;
        static constexpr int Comma = 188;
        static constexpr int Period = 190;
        static constexpr int Slash = 191;
        static constexpr int WindowsKey = 91;
        static constexpr int LButton = 1;
        static constexpr int MButton = 4;
        static constexpr int RButton = 2;
        static constexpr int XButton1 = 5;
        static constexpr int XButton2 = 6;
        static constexpr int F1 = 112;
        static constexpr int F2 = 113;
        static constexpr int F3 = 114;
        static constexpr int F4 = 115;
        static constexpr int F5 = 116;
        static constexpr int F6 = 117;
        static constexpr int F7 = 118;
        static constexpr int F8 = 119;
        static constexpr int F9 = 120;
        static constexpr int F10 = 121;
        static constexpr int F11 = 122;
        static constexpr int F12 = 123;
        static constexpr int A = 65;
        static constexpr int B = 66;
        static constexpr int C = 67;
        static constexpr int D = 68;
        static constexpr int E = 69;
        static constexpr int F = 70;
        static constexpr int G = 71;
        static constexpr int H = 72;
        static constexpr int I = 73;
        static constexpr int J = 74;
        static constexpr int K = 75;
        static constexpr int L = 76;
        static constexpr int M = 77;
        static constexpr int N = 78;
        static constexpr int O = 79;
        static constexpr int P = 80;
        static constexpr int Q = 81;
        static constexpr int R = 82;
        static constexpr int S = 83;
        static constexpr int T = 84;
        static constexpr int U = 85;
        static constexpr int V = 86;
        static constexpr int W = 87;
        static constexpr int X = 88;
        static constexpr int Y = 89;
        static constexpr int Z = 90;
        static constexpr int D0 = 48;
        static constexpr int D1 = 49;
        static constexpr int D2 = 50;
        static constexpr int D3 = 51;
        static constexpr int D4 = 52;
        static constexpr int D5 = 53;
        static constexpr int D6 = 54;
        static constexpr int D7 = 55;
        static constexpr int D8 = 56;
        static constexpr int D9 = 57;
        static constexpr int NumPad0 = 96;
        static constexpr int NumPad1 = 97;
        static constexpr int NumPad2 = 98;
        static constexpr int NumPad3 = 99;
        static constexpr int NumPad4 = 100;
        static constexpr int NumPad5 = 101;
        static constexpr int NumPad6 = 102;
        static constexpr int NumPad7 = 103;
        static constexpr int NumPad8 = 104;
        static constexpr int NumPad9 = 105;
        static constexpr int NumPadPeriod = 110;
        static constexpr int NumPadDivide = 111;
        static constexpr int NumPadMultiply = 106;
        static constexpr int NumPadSubtract = 109;
        static constexpr int NumPadAddition = 107;
    };
}
