#!/usr/bin/env bash
# Runs the comparisons of docs/benchmarks.md and prints their paired
# ratios (medians of the repetitions):
#
#   bench/run_all.sh [BUILD] [OUT] [REPEAT]
#
# BUILD is a release build made with -DQP_BENCH=ON (default build/bench);
# OUT receives the JSON results and the printed tables (default a new
# temporary folder); REPEAT is the number of repetitions (default 3). Each
# benchmark program runs its repetitions in random interleaving, so both
# sides of a pair meet the same load.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build/bench}" && pwd)
out=${2:-$(mktemp -d "${TMPDIR:-/tmp}/qp-bench.XXXXXX")}
repeat=${3:-3}
mkdir -p "$out"
# The parser benchmark loads the engine library of this build.
export LD_LIBRARY_PATH=$build/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

run() { # name program-arguments...
    local name=$1
    shift
    echo "== $name ($(uptime | sed 's/.*load/load/'))"
    "$build/bench/$name" --benchmark_repetitions="$repeat" --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=false --benchmark_out="$out/$name.json" \
        --benchmark_out_format=json "$@" >"$out/$name.txt" 2>&1
}

run rfc822_parser_bench
/usr/bin/python3 "$repo/bench/ratios.py" "$out/rfc822_parser_bench.json" \
    BM_ToolkitParser BM_GMime BM_ToolkitParser BM_PythonEmail
run transport_file_bench
/usr/bin/python3 "$repo/bench/ratios.py" "$out/transport_file_bench.json" BM_TransportFileWriter BM_DeflateChunks
run duplicate_store_bench --benchmark_filter=Random
/usr/bin/python3 "$repo/bench/ratios.py" "$out/duplicate_store_bench.json" BM_FindDigestRandom BM_UnorderedSetRandom
run rtf_to_html_bench
/usr/bin/python3 "$repo/bench/ratios.py" "$out/rtf_to_html_bench.json" BM_RtfconvProgram BM_UnrtfHtml
run migrator_log_bench
/usr/bin/python3 "$repo/bench/ratios.py" "$out/migrator_log_bench.json" BM_ReadMigratorLog BM_PythonJson
echo "== whole job ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/whole_job.py" --bin "$build/bin" --repeat "$repeat" --messages 1000 10000 |
    tee "$out/whole_job.txt"
echo "== IMAP to IMAP ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/imap_copy.py" --bin "$build/bin" --repeat "$repeat" --messages 10000 |
    tee "$out/imap_copy.txt"
run address_book_bench
/usr/bin/python3 "$repo/bench/ratios.py" "$out/address_book_bench.json" BM_MorkBook BM_SqliteBook
echo "== PST job ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/pst_job.py" --bin "$build/bin" --repeat "$repeat" | tee "$out/pst_job.txt"
echo "== contacts and calendars ($(uptime | sed 's/.*load/load/'))"
# Python's readers take minutes at 50,000 items: one pass each.
/usr/bin/python3 "$repo/bench/card_calendar_job.py" --bin "$build/bin" --repeat "$repeat" --python-repeat 1 \
    --items 1000 50000 | tee "$out/card_calendar_job.txt"
run ews_item_path_bench
/usr/bin/python3 "$repo/bench/ratios.py" "$out/ews_item_path_bench.json" BM_EwsItemPath BM_PythonEtreeBase64
echo "== EWS reading against exchangelib ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/ews_mail_job.py" --bin "$build/bin" --repeat "$repeat" --messages 1000 10000 |
    tee "$out/ews_mail_job.txt"
echo "== Graph reading against an http.client loop ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/graph_mail_job.py" --bin "$build/bin" --repeat "$repeat" --messages 1000 10000 |
    tee "$out/graph_mail_job.txt"
echo "== Graph calendar reading against an http.client loop ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/graph_calendar_job.py" --bin "$build/bin" --repeat "$repeat" --events 1000 10000 |
    tee "$out/graph_calendar_job.txt"
echo "== Graph contact and task reading against an http.client loop ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/graph_contacts_tasks_job.py" --bin "$build/bin" --repeat "$repeat" --items 1000 10000 |
    tee "$out/graph_contacts_tasks_job.txt"
echo "== Graph calendar writing against an http.client replay ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/graph_calendar_writer.py" --bin "$build/bin" --repeat "$repeat" --events 1000 10000 |
    tee "$out/graph_calendar_writer.txt"
echo "== Google calendar writing against python3-googleapi ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/google_calendar_write.py" --bin "$build/bin" --repeat "$repeat" --events 1000 10000 |
    tee "$out/google_calendar_write.txt"
echo "== Graph contact and task writing against an http.client replay ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/graph_contacts_tasks_writer.py" --bin "$build/bin" --repeat "$repeat" --items 1000 10000 |
    tee "$out/graph_contacts_tasks_writer.txt"
echo "== GroupWise transport against zeep ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/gws_transport.py" "$build" 1000 10000 | tee "$out/gws_transport.txt"
echo "== OneDrive uploads against a Python client ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/drive_upload.py" --bin "$build/bench" --repeat "$repeat" --sizes 20 200 |
    tee "$out/drive_upload.txt"
echo "== EWS calendar reading against exchangelib ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/ews_calendar_job.py" --bin "$build/bin" --repeat "$repeat" --entries 1000 10000 |
    tee "$out/ews_calendar_job.txt"
echo "== Zoho logon on large accounts ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/zoho_logon.py" --bin "$build/bin" --folders 100 1000 | tee "$out/zoho_logon.txt"
echo "== Zoho mail reader ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/zoho_mail_read.py" --bin "$build/bin" --messages 1000 10000 --big 1 25 |
    tee "$out/zoho_mail_read.txt"
echo "== Outlook Express mail writer into the store stand-in ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/oe_mail_writer.py" --bin "$build/bin" --repeat "$repeat" --messages 1000 10000 |
    tee "$out/oe_mail_writer.txt"
if [ -x /usr/bin/undbx ]; then
    echo "== Outlook Express .dbx store to message files against undbx ($(uptime | sed 's/.*load/load/'))"
    /usr/bin/python3 "$repo/bench/oe_dbx_read.py" --bin "$build/bin" --repeat "$repeat" --messages 1000 10000 |
        tee "$out/oe_dbx_read.txt"
else
    echo "== Outlook Express .dbx store against undbx: skipped (undbx is not installed; scripts/setup installs it)"
fi
# The file reader of the tests is the vCalendar job's source.
if [ -e "$build/bin/qpzim.so" ]; then
    echo "== vCalendar writer against python3-icalendar ($(uptime | sed 's/.*load/load/'))"
    /usr/bin/python3 "$repo/bench/vcs_writer.py" --bin "$build/bin" --repeat "$repeat" --events 1000 10000 |
        tee "$out/vcs_writer.txt"
else
    echo "== vCalendar writer: skipped ($build has no test connectors; configure it with -DQP_TESTS=ON)"
fi
echo "== EWS contacts and tasks against exchangelib ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/ews_contact_task_job.py" --bin "$build/bin" --repeat "$repeat" --items 1000 10000 |
    tee "$out/ews_contact_task_job.txt"
echo "== EWS calendar writing against exchangelib ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/ews_calendar_writer.py" --bin "$build/bin" --repeat "$repeat" --entries 1000 10000 |
    tee "$out/ews_calendar_writer.txt"
echo "== EWS series' changed and deleted occurrences ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/ews_meeting_modifications.py" --bin "$build/bin" --repeat "$repeat" --series 1000 \
    --occurrences 10 100 1000 | tee "$out/ews_meeting_modifications.txt"
echo "== EWS contact and list writing against exchangelib ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/ews_contact_writer.py" --bin "$build/bin" --repeat "$repeat" --items 1000 10000 |
    tee "$out/ews_contact_writer.txt"
echo "== CalDAV calendar through a listing page against python3-caldav ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/qpole_caldav.py" --bin "$build/bin" --repeat "$repeat" --items 1000 10000 |
    tee "$out/qpole_caldav.txt"
echo "== contact CSV files and a nickname cache against Python's csv ($(uptime | sed 's/.*load/load/'))"
/usr/bin/python3 "$repo/bench/qpole_contacts.py" --bin "$build/bin" --repeat "$repeat" --items 1000 10000 --nk2 1000 |
    tee "$out/qpole_contacts.txt"
echo "results in $out"
