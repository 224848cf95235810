// The groups of figures; the window groups each run in a window of their own
// on the simulated bus.
#pragma once

#include "BenchOptions.h"
#include "Figures.h"

// upload_pps_64 and _512, upload_mbps_1026, each against the least loop that
// records every packet, and the window's timer lateness meanwhile.
void MeasureUpload(const BenchOptions &options, Figures &figures);
// download_ratio: auto download at interval 0 against a bare write loop.
void MeasureDownload(const BenchOptions &options, Figures &figures);
// close_ms: the Open/Close click with both workers blocked in transfers.
void MeasureClose(const BenchOptions &options, Figures &figures);
// view_append_ratio, view_bytes_per_byte: from the receive view's own bench.
void MeasureView(const BenchOptions &options, Figures &figures);
// startup_ms: the real program from its start to the window's first paint.
void MeasureStartup(const BenchOptions &options, Figures &figures);
// link_open_upload_ratio_64/_1026: upload with the link window open, rates
// plotted and the loopback check on, against it closed; the check's own
// throughput, in the window and on two bare threads.
void MeasureLink(const BenchOptions &options, Figures &figures);
// storm_silence_ms: the window thread's longest silence in the fault storm.
void MeasureStorm(const BenchOptions &options, Figures &figures);
// cli_recv_pps_64, cli_recv_mbps_1026: zq640ctl recv --quiet --capture on the
// simulated source, and ÷ the window's upload of the same run; recv --pcap
// ÷ a bare pcap_dump loop of the same records (cli_pcap_vs_pcap_dump); the
// rate of zq640ctl loop --verify, and ÷ the loop without it.
void MeasureCli(const BenchOptions &options, Figures &figures);
// idle_wakeups_per_s: the real program left alone, once it has settled.
void MeasureIdle(const BenchOptions &options, Figures &figures);
