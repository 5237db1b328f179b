# Screenshots of the X screen for the display tests, sourced by them. Each
# writes to and reads from "$work", the sourcing test's scratch folder.

shoot() {
    xwd -root -silent >"$work/shot.xwd"
    convert "xwd:$work/shot.xwd" "$work/shot.png"
}
# Mean and maximum of red over a WxH+X+Y area of the last screenshot.
red() { convert "$work/shot.png" -crop "$1" +repage -format "%[fx:mean.r] %[fx:maxima.r]" info:; }
# The brightest channel anywhere in an area.
brightest() { convert "$work/shot.png" -crop "$1" +repage -separate -evaluate-sequence max -format "%[fx:maxima]" info:; }
