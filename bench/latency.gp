# The latency plot of one bench run: left, the distribution of the round
# trips of each measured method beside the floor's trivial call; right, a
# whole verify dialogue as the token fills with other users' applications,
# in time and in the daemon's own instructions.
#   gnuplot -e "data='DIR'; output='FILE.png'" bench/latency.gp
# DIR holds the latency-*.dat and verify-by-apps.dat files of bench-client.
set terminal pngcairo size 1400,600 font "DejaVu Sans,10"
set output output
set multiplot layout 1,2
set grid

set title "Round trips: cumulative distribution"
set xlabel "round trip (µs, log scale)"
set ylabel "fraction of calls"
set logscale x
set yrange [0:1]
set key bottom right
plot data."/latency-ping.dat" using 1:2 with lines lw 2 title "floor: ping", \
     data."/latency-getDeviceCount.dat" using 1:2 with lines lw 2 title "getDeviceCount", \
     data."/latency-listfingers.dat" using 1:2 with lines lw 2 title "listfingers", \
     data."/latency-getDeviceName.dat" using 1:2 with lines lw 2 title "getDeviceName"

unset logscale x
set title "Whole verify dialogue vs applications on the token"
set xlabel "applications on the token (the user's last)"
set ylabel "ms"
set xrange [0.5:8.5]
set yrange [0:*]
set key below horizontal maxcols 2
set y2label "daemon's own instructions per dialogue (thousands)"
set y2range [0:*]
set y2tics
set ytics nomirror
plot data."/verify-by-apps.dat" using 1:2 with linespoints lw 2 title "median", \
     "" using 1:3 with linespoints lw 2 title "99th percentile", \
     "" using 1:4 with linespoints lw 2 title "token's share (median)", \
     "" using 1:5 axes x1y2 with linespoints lw 2 dt 2 title "daemon's own instructions (right axis)"
unset multiplot
