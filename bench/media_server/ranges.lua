-- wrk script: GETs of random 1 MiB byte ranges of one file, with the Host header the media server
-- requires. Set by the environment: BENCH_PATH (request path), BENCH_HOST, BENCH_SIZE (bytes).
local path = os.getenv("BENCH_PATH")
local host = os.getenv("BENCH_HOST")
local size = tonumber(os.getenv("BENCH_SIZE"))
local span = 1024 * 1024

function init(args)
  math.randomseed(os.time() + math.floor(os.clock() * 1000000))
end

function request()
  local first = math.random(0, size - span)
  return wrk.format("GET", path, {
    ["Host"] = host,
    ["Range"] = "bytes=" .. first .. "-" .. (first + span - 1),
  })
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1000000
  io.write(string.format("RESULT bytes_per_sec=%.0f requests=%d non2xx=%d p99_ms=%.2f\n",
    summary.bytes / seconds, summary.requests, summary.errors.status,
    latency:percentile(99) / 1000))
end
