// A program with one fault of the kind its argument names, for the tests of the sanitized build:
// "overflow" a signed integer overflow (UBSan), "freed" a read of a freed heap block (AddressSanitizer),
// "none" no fault. It then prints "went on" and exits 0, which a sanitizer that stops at its
// first report never lets it do.
#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const char* fault = argc > 1 ? argv[1] : "none";
    // Volatile, so that the compiler keeps each fault for run time.
    volatile int largest = INT_MAX;
    volatile int sink = 0;
    if (std::strcmp(fault, "overflow") == 0) {
        sink = largest + argc;
    } else if (std::strcmp(fault, "freed") == 0) {
        int* volatile block = new int[4]();
        delete[] block;
        sink = block[1];
    }
    (void)sink;
    std::puts("went on");
    return 0;
}
