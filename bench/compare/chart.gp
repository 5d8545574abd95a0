# Rows per second and time per row against the number of lines, for each tool: import and export.
# Called by run.py with: terminal, output, import_data, export_data.
if (terminal eq 'svg') {
  set terminal svg size 1100,800 dynamic enhanced font 'Helvetica,13' background '#ffffff'
} else {
  set terminal pngcairo size 1100,800 enhanced font 'Helvetica,11' background '#ffffff'
}
set output output

# In the order of run.py's TOOLS: the data files hold two columns per tool.
array titles[6] = ["library", "bare SQLite loop", "lexiport CLI", "sqlite3 shell", \
                   "Python sqlite3", "query alone (no output)"]
array colors[6] = ['#d62728', '#7f7f7f', '#ff7f0e', '#1f77b4', '#2ca02c', '#9467bd']
array points[6] = [7, 6, 5, 9, 11, 4]

set logscale x 10
set format x "10^{%L}"
set xrange [5000:20000000]
set grid xtics ytics lc rgb '#dddddd'
set key top left font ',10' spacing 1.1
set border 3
set tics nomirror

set multiplot layout 2,2 \
    title "lexiport against the SQLite shell, Python and the bare loop (whole processes)"

do for [op = 1:2] {
  data = op == 1 ? import_data : export_data
  name = op == 1 ? "Import" : "Export"
  last = op == 1 ? 5 : 6  # the query alone has export figures only

  unset logscale y
  # Clear of the lines: below the fast tools, above Python's at the right-hand end.
  unset key
  if (op == 1) {
    set key at graph 0.98, graph 0.36 right top font ',10' spacing 1.1
  } else {
    set key at graph 0.98, graph 0.62 right top font ',10' spacing 1.1
  }
  set title name . ": rows per second (higher is better)"
  set xlabel "lines"
  set ylabel "rows per second (millions)"
  set yrange [0:*]
  plot for [i = 1:last] data using 1:(column(2 * i) / 1e6) with linespoints \
       lw 2 pt points[i] ps 1 lc rgb colors[i] title titles[i]

  # Logarithmic: at 10,000 lines process start-up dwarfs the per-row cost of the slowest tool.
  set title name . ": time per row (lower is better)"
  set ylabel "µs per row (log scale)"
  set logscale y 10
  set yrange [*:*]
  unset key
  set key inside top right font ',10' spacing 1.1
  plot for [i = 1:last] data using 1:(column(2 * i + 1)) with linespoints \
       lw 2 pt points[i] ps 1 lc rgb colors[i] title titles[i]
}
unset multiplot
