// The replay's verdict from what it saw: "一致" only for the same transfers,
// output and exit code from a replayed command that ended by itself.
#include <gtest/gtest.h>

#include "ReplayVerdict.h"

namespace {

// Checks the comparison of a recording with its replay on ReplayFacts filled in by hand, so no
// process or bus is needed. Matching() builds facts that agree in everything, and the table test
// spoils them one case at a time in a new copy, then looks for the words ReplayDifferences gives.
// The last test calls FirstTransferDifference directly to see which fields of a transfer count.
PcapTransfer Out(uint8_t byte)
{
    PcapTransfer t;
    t.endpoint = 0x01;
    t.type = 3;
    t.submitted = 1;
    t.out = {byte};
    t.completed = true;
    t.actual = 1;
    return t;
}

// A replay that matched its record in everything.
ReplayFacts Matching()
{
    ReplayFacts facts;
    facts.recorded.command = {"send", "1", "--hex", "0A"};
    facts.recorded.exitCode = 0;
    facts.recordedOut = "line one\nline two\n";
    // Two transfers let the indexes be told apart: a changed second one is #1, an extra one is #2,
    // a dropped one is missed from #1.
    facts.recordedTransfers = {Out(0x0A), Out(0x0A)};
    facts.end.started = true;
    facts.end.exited = true;
    facts.end.exitCode = 0;
    facts.end.out = facts.recordedOut;
    // Held apart from the code umockdev-run hands on in `end`; unset means the command did not
    // report an end of its own.
    facts.commandExit = 0;
    facts.replayedTransfers = facts.recordedTransfers;
    facts.boundMs = 20000;
    return facts;
}

TEST(ReplayVerdict, OnlyAReplayThatMatchesInEverythingPasses)
{
    EXPECT_TRUE(ReplayDifferences(Matching()).isEmpty()) << ReplayDifferences(Matching()).join('\n').toStdString();

    struct Case {
        const char *what;
        void (*change)(ReplayFacts &);
        const char *said;
    };
    const Case cases[] = {
        {"umockdev-run did not start", [](ReplayFacts &f) { f.end.started = false; }, "无法启动"},
        {"umockdev-run killed", [](ReplayFacts &f) { f.end.exited = false; }, "被信号终止"},
        // Whatever umockdev-run hands on, without the command's own word it did not end by itself.
        {"command killed", [](ReplayFacts &f) { f.commandExit.reset(); }, "没有自行结束"},
        {"codes disagree", [](ReplayFacts &f) { f.end.exitCode = 9; }, "退出码 9"},
        {"past the bound", [](ReplayFacts &f) { f.end.pastBound = true; }, "20000 毫秒后仍未结束"},
        {"interrupted", [](ReplayFacts &f) { f.end.interrupted = true; }, "中断"},
        {"other exit code",
         [](ReplayFacts &f) {
             // Both codes change together; if only one did, they would disagree with each other,
             // which is a different verdict.
             f.commandExit = 1;
             f.end.exitCode = 1;
         },
         "退出码不同：录制 0，重放 1"},
        {"other output", [](ReplayFacts &f) { f.end.out = "line one\nline 2\n"; }, "第 2 行（字节 14）"},
        {"output cut short", [](ReplayFacts &f) { f.end.out = "line one\n"; }, "（已结束）"},
        {"no pcap", [](ReplayFacts &f) { f.replayedTransfers.reset(); }, "没有写出 pcap"},
        {"other bytes", [](ReplayFacts &f) { (*f.replayedTransfers)[1].out = {0x0B}; }, "传输 #1 不同"},
        {"other status", [](ReplayFacts &f) { (*f.replayedTransfers)[0].status = -110; }, "传输 #0 不同"},
        {"one more", [](ReplayFacts &f) { f.replayedTransfers->push_back(Out(0x0A)); }, "传输 #2 起是重放多出的"},
        {"one fewer", [](ReplayFacts &f) { f.replayedTransfers->pop_back(); }, "传输 #1 起重放没有做"},
    };
    for (const Case &c : cases) {
        ReplayFacts facts = Matching();
        c.change(facts);
        const QStringList differences = ReplayDifferences(facts);
        EXPECT_FALSE(differences.isEmpty()) << c.what;
        // Searched for in the joined list, since one change may bring more than one difference.
        EXPECT_TRUE(differences.join('\n').contains(QString::fromUtf8(c.said)))
            << c.what << ": " << differences.join('\n').toStdString();
    }
}

// The device's place on the bus may differ from the recording's; what moved may not.
TEST(ReplayVerdict, TransfersAreComparedWithoutTheirBusAndAddress)
{
    std::vector<PcapTransfer> replayed = {Out(1)};
    replayed[0].bus = 5;
    replayed[0].device = 9;
    EXPECT_FALSE(FirstTransferDifference({Out(1)}, replayed).found);
    // Bus 5 and device 9 stay set, so it is the endpoint alone that makes transfer 0 differ.
    replayed[0].endpoint = 0x02;
    const TransferDifference difference = FirstTransferDifference({Out(1)}, replayed);
    EXPECT_TRUE(difference.found);
    EXPECT_EQ(difference.index, 0u);
}

}  // namespace
