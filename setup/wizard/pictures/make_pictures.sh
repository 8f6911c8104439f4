#!/bin/sh
# Draws the wizard's built-in pictures and button glyphs with ImageMagick.
# The PNG files are kept in the repository; run this only to change them.
set -e
cd "$(dirname "$0")"
font=Liberation-Sans-Bold

# Welcome and hardware pages: a radio under a night sky, 215 by 265.
convert -size 215x265 gradient:'#10205a'-'#3a8fd8' \
  -fill '#f4f4f4' -stroke '#202020' -strokewidth 2 -draw 'roundrectangle 30,120 185,215 12,12' \
  -fill '#303030' -stroke none -draw 'circle 75,167 75,197' \
  -fill '#909090' -draw 'circle 75,167 75,182' \
  -fill '#202020' -draw 'rectangle 115,140 170,160' \
  -fill '#ff5030' -draw 'rectangle 138,142 141,158' \
  -fill '#202020' -draw 'circle 128,190 128,198' -draw 'circle 158,190 158,198' \
  -stroke '#d0d0d0' -strokewidth 3 -draw 'line 150,120 185,40' \
  -fill none -stroke '#ffe070' -strokewidth 2 \
  -draw 'arc 170,20 200,60 200,340' -draw 'arc 160,10 210,70 200,340' \
  -stroke none -fill '#ffe070' -font $font -pointsize 30 -draw "text 28,70 'FM'" \
  -fill white -pointsize 14 -draw "text 30,245 'Radio Setup'" \
  -depth 8 +repage -type TrueColor welcome.png

# Program location, ready, progress and finish pages: a folder with a disk, 215 by 265.
convert -size 215x265 gradient:'#0a5a3c'-'#8fd8a8' \
  -fill '#e8c040' -stroke '#6a5010' -strokewidth 2 \
  -draw 'polygon 30,100 85,100 95,115 185,115 185,200 30,200' \
  -fill '#f8d860' -draw 'polygon 30,125 185,125 185,200 30,200' \
  -fill '#404060' -stroke '#101020' -draw 'rectangle 75,140 140,190' \
  -fill '#d0d0e0' -stroke none -draw 'rectangle 88,140 127,160' \
  -fill '#404060' -draw 'rectangle 115,143 122,157' \
  -fill white -font $font -pointsize 14 -draw "text 30,245 'Radio Setup'" \
  -depth 8 +repage -type TrueColor location.png

# Uninstall page: an emptied box on teal, 181 by 274.
convert -size 181x274 gradient:'#008080'-'#003c3c' \
  -fill '#c08040' -stroke '#402000' -strokewidth 2 \
  -draw 'polygon 35,120 145,120 135,210 45,210' \
  -fill '#a06020' -draw 'polygon 25,105 155,105 145,120 35,120' \
  -stroke '#ffffff' -strokewidth 4 -draw 'line 70,60 110,100' -draw 'line 110,60 70,100' \
  -stroke none -fill white -font $font -pointsize 14 -draw "text 40,250 'Uninstall'" \
  -depth 8 +repage -type TrueColor uninstall.png

# Button glyphs, 16 by 16 on silver; Cancel has a second, disabled state.
convert -size 16x16 xc:'#c0c0c0' -fill '#008000' -stroke '#004000' \
  -draw 'polygon 2,8 9,2 9,5 14,5 14,11 9,11 9,14' -depth 8 +repage -type TrueColor back.png
convert -size 16x16 xc:'#c0c0c0' -fill '#008000' -stroke '#004000' \
  -draw 'polygon 14,8 7,2 7,5 2,5 2,11 7,11 7,14' -depth 8 +repage -type TrueColor next.png
convert -size 16x16 xc:'#c0c0c0' -stroke '#c00000' -strokewidth 3 \
  -draw 'line 3,3 12,12' -draw 'line 12,3 3,12' cancel_up.png
convert -size 16x16 xc:'#c0c0c0' -stroke '#808080' -strokewidth 3 \
  -draw 'line 3,3 12,12' -draw 'line 12,3 3,12' cancel_off.png
convert cancel_up.png cancel_off.png +append -depth 8 +repage -type TrueColor cancel.png
rm cancel_up.png cancel_off.png
