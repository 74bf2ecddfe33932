// The text crash report's layout on hand-made reports: header fields with and without process information, the
// frame lines and their address widths, the register rows and the binary image list.
#include "VantorSDK/Crash/VantorFormatter.h"

#include <gtest/gtest.h>

namespace {

VantorCrashReport::Frame frame(uint64_t ip, const char* symbol = nullptr, uint64_t start = 0)
{
    // Without a symbol name the optional symbol stays empty, and the report then prints the
    // image's base address plus an offset in place of a function name.
    VantorCrashReport::Frame result;
    result.instructionPointer = ip;
    if (symbol)
        result.symbol = VantorCrashReport::Symbol{symbol, start};
    return result;
}

// A crash of a 64-bit x86 program without process information, with 19 registers.
VantorCrashReport report64()
{
    // Each part of this report feeds a section of the exact text compared below, and the ARM test
    // starts from a copy of it. A changed value here must be followed through both tests.
    VantorCrashReport report;
    report.uuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    // The time counts milliseconds since 1970, so 1700000000000 prints as 2023-11-14 22:13:20 in
    // UTC.
    report.system = {VantorCrashReport::Linux, "6.1.0-17-amd64", "#1 SMP PREEMPT_DYNAMIC", 1700000000000.0,
                     VantorCrashReport::cpuTypeForMachine("x86_64")};
    report.application = {"org.example.drive", "3.1.0.12", ""};
    report.signal = {"SIGSEGV", "SEGV_MAPERR", 0x10};
    const auto cpu = VantorCrashReport::cpuTypeForMachine("x86_64");
    // The library with the higher address comes first on purpose: the report lists images by
    // ascending base, so drive is printed before libc.so.6. An absent identifier prints as
    // question marks.
    report.images = {{0x7f0000001000, 0x2000, "/usr/lib/libc.so.6", std::nullopt, cpu},
                     {0x555555554000, 0x4000, "/opt/drive/bin/drive", std::string("0badc0de"), cpu}};
    VantorCrashReport::Thread crashed;
    crashed.number = 0;
    crashed.id = 4242;
    crashed.name = "drive";
    crashed.crashed = true;
    // The four frames cover different cases. The first has a symbol, and 0x555555554120 -
    // 0x555555554100 gives + 32. 0x1234 lies in no image, so its line is left out while the later
    // frames keep their numbers 2 and 3. The libc frame has no symbol and shows its image base,
    // 0x7f0000001500 - 0x7f0000001000 = 1280. The last one gives main + 256.
    crashed.frames = {frame(0x555555554120, "_ZN5Drive4syncEv", 0x555555554100), frame(0x1234),
                      frame(0x7f0000001500), frame(0x555555555000, "main", 0x555555554f00)};
    // Nineteen is not a multiple of four, so the last register row is a partial one of three. Each
    // value is the index times 0x1111, which makes a swapped register visible: r18 holds 0x13332.
    for (int i = 0; i < 19; ++i)
        crashed.registers.push_back({"r" + std::to_string(i), static_cast<uint64_t>(i) * 0x1111});
    // This thread has no frames, yet its name and heading lines are still printed.
    VantorCrashReport::Thread worker;
    worker.number = 1;
    worker.id = 4243;
    worker.name = "worker";
    report.threads = {crashed, worker};
    return report;
}

TEST(VantorFormatter, ReportWithoutProcessInformationAndNineteenRegisters)
{
    const std::string text = VantorFormatter::stringValueForCrashReport(report64(), VantorFormatter::kTextFormatPlain);
    const std::string golden = "Incident Identifier: 3F2504E0-4F89-11D3-9A0C-0305E82C3301\n"
                               "Hardware Model:      ???\n"
                               "Process:         ??? [???]\n"
                               "Path:            ???\n"
                               "Identifier:      org.example.drive\n"
                               "Version:         3.1.0.12\n"
                               "Code Type:       X86-64\n"
                               "Parent Process:  ??? [???]\n"
                               "\n"
                               "Date/Time:       2023-11-14 22:13:20 +0000\n"
                               "OS Version:      Linux 6.1.0-17-amd64 (#1 SMP PREEMPT_DYNAMIC)\n"
                               "Report Version:  104\n"
                               "\n"
                               "Exception Type:  SIGSEGV\n"
                               "Exception Codes: SEGV_MAPERR at 0x10\n"
                               "Crashed Thread:  0\n"
                               "\n"
                               "Thread 0 name:  drive (id 4242)\n"
                               "Thread 0 Crashed:\n"
                               "0   drive                               0x0000555555554120 _ZN5Drive4syncEv + 32\n"
                               "2   libc.so.6                           0x00007f0000001500 0x7f0000001000 + 1280\n"
                               "3   drive                               0x0000555555555000 main + 256\n"
                               "\n"
                               "Thread 1 name:  worker (id 4243)\n"
                               "Thread 1:\n"
                               "\n"
                               "Thread 0 crashed with X86-64 Thread State:\n"
                               "    r0: 0x0000000000000000     r1: 0x0000000000001111     r2: 0x0000000000002222     r3: 0x0000000000003333 \n"
                               "    r4: 0x0000000000004444     r5: 0x0000000000005555     r6: 0x0000000000006666     r7: 0x0000000000007777 \n"
                               "    r8: 0x0000000000008888     r9: 0x0000000000009999    r10: 0x000000000000aaaa    r11: 0x000000000000bbbb \n"
                               "   r12: 0x000000000000cccc    r13: 0x000000000000dddd    r14: 0x000000000000eeee    r15: 0x000000000000ffff \n"
                               "   r16: 0x0000000000011110    r17: 0x0000000000012221    r18: 0x0000000000013332 \n"
                               "\n"
                               "Binary Images:\n"
                               "    0x555555554000 -     0x555555557fff  drive x86_64  <0badc0de> /opt/drive/bin/drive\n"
                               "    0x7f0000001000 -     0x7f0000002fff  libc.so.6 x86_64  <??" "?> /usr/lib/libc.so.6\n";
    EXPECT_EQ(text, golden);
}

TEST(VantorFormatter, ThirtyTwoBitImagesPrintEightDigitsAndTenPlaceColumns)
{
    // Starts from the 64-bit report and replaces the parts that depend on the processor, so the
    // differences in the text come from the 32-bit type and the added process information.
    VantorCrashReport report = report64();
    const VantorCrashReport::CpuType arm{1, 12, 9};
    report.system.processor = arm;
    report.process = VantorCrashReport::ProcessInfo{"drive", 77, "/opt/drive/bin/drive", "systemd", 1};
    // The image path equals the process path given above, and the image line then carries a "+"
    // before the name, which the report without process information lacks. The last address is
    // 0x8000 + 0x1000 - 1 = 0x8fff.
    report.images = {{0x8000, 0x1000, "/opt/drive/bin/drive", std::string("feed"), arm}};
    // The braces copy thread 0 before the vector's old content is replaced, so the worker goes and
    // the crashed thread stays.
    report.threads = {report.threads[0]};
    report.threads[0].frames = {frame(0x8010, "main", 0x8000)};
    report.threads[0].registers = {{"r11", 1}, {"r12", 2}};
    report.exception = VantorCrashReport::ExceptionInfo{"std::runtime_error", "boom", {}};
    const std::string text = VantorFormatter::stringValueForCrashReport(report, VantorFormatter::kTextFormatPlain);
    EXPECT_NE(text.find("Process:         drive [77]\nPath:            /opt/drive/bin/drive\n"), std::string::npos);
    EXPECT_NE(text.find("Code Type:       ARM\n"), std::string::npos);
    EXPECT_NE(text.find("Parent Process:  systemd [1]\n"), std::string::npos);
    // An exception without frames: its reason, but no backtrace block.
    EXPECT_NE(text.find("Application Specific Information:\n*** Terminating app due to uncaught exception "
                        "'std::runtime_error', reason: 'boom'\n\nThread 0 name:"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Last Exception Backtrace"), std::string::npos);
    EXPECT_NE(text.find("0   drive                               0x00008010 main + 16\n"), std::string::npos) << text;
    // On this processor r12 is printed under the name ip, and the value has eight digits. Two
    // registers do not fill a row of four, but the row still ends with a line break and a blank
    // line.
    EXPECT_NE(text.find("   r11: 0x00000001     ip: 0x00000002 \n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Binary Images:\n    0x8000 -     0x8fff +drive armv7  <feed> /opt/drive/bin/drive\n"),
              std::string::npos)
        << text;
}

TEST(VantorFormatter, CodeTypeFallsBackToTheSystemProcessor)
{
    VantorCrashReport report;
    // The report has no images here, so the processor of the system decides. With 1 in the first
    // field, an unrecognised second field is shown as a number.
    report.system.processor = {1, 99, 0};
    EXPECT_EQ(VantorFormatter::codeType(report), (std::pair<std::string, bool>{"Unknown (99)", true}));
    // With 2 in the first field the second one is not reported, so 7 does not appear in the text.
    report.system.processor = {2, 7, 0};
    EXPECT_EQ(VantorFormatter::codeType(report), (std::pair<std::string, bool>{"Unknown", true}));
    report.system.processor = VantorCrashReport::cpuTypeForMachine("aarch64");
    EXPECT_EQ(VantorFormatter::codeType(report), (std::pair<std::string, bool>{"ARM-64", true}));
    // No report at all still prints every header line, with "???" for the missing texts.
    const std::string text = VantorFormatter::stringValueForCrashReport(report, VantorFormatter::kTextFormatPlain);
    EXPECT_TRUE(text.starts_with("Incident Identifier: ???\nHardware Model:      ???\n")) << text;
    // With no thread there is neither a crashed thread line nor a thread or register block, so the
    // image heading directly follows the exception codes. It is printed even when the list is
    // empty.
    EXPECT_TRUE(text.ends_with("Exception Codes: ??? at 0x0\n\nBinary Images:\n")) << text;
}

} // namespace
