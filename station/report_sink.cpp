#include "station/report_sink.h"

namespace qbxflash {

namespace {

// What the command's report and each unit's part of it take alike from
// the event that ends them.
template <typename Report>
void TakeOutcome(Report& report, const StationEvent& event) {
  report.finished = event.time;
  report.counts = event.counts;
  report.seconds = event.seconds;
  report.ok = Ok(event);
  report.status = event.status;
  report.reason = event.reason;
  report.written.assign(event.written.begin(), event.written.end());
  report.wouldWrite.assign(event.wouldWrite.begin(), event.wouldWrite.end());
}

StationUnitReport UnitReport(const StationEvent& event) {
  StationUnitReport report;
  report.port = event.port;
  report.serial = event.serial;
  report.started = event.unitStarted;
  TakeOutcome(report, event);
  return report;
}

// The command's end: a unit alone's result, or a rack's total.
void Finish(ReportSink& sink, const StationEvent& event) {
  StationReport& report = sink.report;
  report.fileSha256 = event.fileSha256;
  TakeOutcome(report, event);
  report.plant = sink.plant;
  WriteReportFile(*sink.place, report);
}

void Tell(void* context, const StationEvent& event) {
  ReportSink& sink = *static_cast<ReportSink*>(context);
  if (event.kind == EventKind::Result && OneOfSeveral(event)) {
    sink.report.units.push_back(UnitReport(event));
  } else if (event.kind == EventKind::Result || event.kind == EventKind::Total) {
    Finish(sink, event);
  }
}

}  // namespace

EventSink ReportFileSink(ReportSink& sink) { return EventSink{&sink, Tell}; }

}  // namespace qbxflash
