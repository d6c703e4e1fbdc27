# Sourced by tools/setup and tools/test: the build's parallelism, all cores
# but no more jobs than memory allows (a sanitizer build of a JUCE module can
# take 2 GB per compiler).
morvanix_jobs() {
    local cores mem_kb by_mem
    cores=$(nproc)
    mem_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
    by_mem=$(( mem_kb / (2 * 1024 * 1024) ))
    (( by_mem < 1 )) && by_mem=1
    (( by_mem < cores )) && cores=$by_mem
    echo "$cores"
}
