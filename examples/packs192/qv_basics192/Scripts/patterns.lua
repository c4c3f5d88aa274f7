-- Wall patterns shared by the levels of this pack, loaded with execScript("patterns.lua").
-- Times are in frames (1/60 s); every wait is scaled by the level's delay multiplier.

THICKNESS = 40

function delay(frames)
	return frames * getDelayMult()
end

-- A full ring with one gap.
function barrage(gap)
	local sides = getSides()
	for side = 0, sides - 1 do
		if side ~= gap % sides then
			wall(side, THICKNESS)
		end
	end
end

-- Every other side, shifted by one side at each repetition.
function alternate(start, times, pause)
	local sides = getSides()
	for step = 0, times - 1 do
		for side = start + step, start + step + sides - 1, 2 do
			wall(side % sides, THICKNESS)
		end
		wait(pause)
	end
end

-- Thin fast walls that turn around the centre.
function spiral(start, steps, direction, pause)
	local sides = getSides()
	for step = 0, steps - 1 do
		wallAdj((start + step * direction) % sides, THICKNESS / 2, 1.25)
		wait(pause)
	end
end

-- One of the three patterns above, with the pause after it.
function random_pattern()
	local sides = getSides()
	local pick = math.random(0, 2)
	if pick == 0 then
		barrage(math.random(0, sides - 1))
		wait(delay(45))
	elseif pick == 1 then
		alternate(math.random(0, 1), 3, delay(30))
		wait(delay(20))
	else
		local direction = 1
		if math.random(0, 1) == 0 then direction = -1 end
		spiral(math.random(0, sides - 1), sides * 2, direction, delay(6))
		wait(delay(40))
	end
end
