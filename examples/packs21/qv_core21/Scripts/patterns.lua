-- Wall patterns for 2.1 levels (2.1 functions). Levels of this pack load the file with
-- u_execScript("patterns.lua"), levels of other packs with
-- u_execDependencyScript("qvexamples", "Core Patterns", "Quorvane examples", "patterns.lua").
-- Times are in frames (1/60 s); every pause is scaled by the difficulty-adjusted delay.

core_thickness = 40

function core_wait(frames)
	t_wait(frames * u_getDelayMultDM())
end

-- A full ring with one gap.
function core_barrage(gap)
	local sides = l_getSides()
	for side = 0, sides - 1 do
		if side ~= gap % sides then
			w_wall(side, core_thickness)
		end
	end
end

-- Every other side, shifted by one at each repetition.
function core_alternate(start, times, pause)
	local sides = l_getSides()
	for step = 0, times - 1 do
		for side = start + step, start + step + sides - 1, 2 do
			w_wall(side % sides, core_thickness)
		end
		core_wait(pause)
	end
end

-- Thin, slightly faster walls turning around the centre.
function core_spiral(start, steps, direction, pause)
	local sides = l_getSides()
	for step = 0, steps - 1 do
		w_wallAdj((start + step * direction) % sides, core_thickness / 2, 1.2)
		core_wait(pause)
	end
end

-- Two rings whose gaps lie opposite each other: the way through is a swap.
function core_swap_rings(gap)
	local sides = l_getSides()
	core_barrage(gap)
	core_wait(50)
	core_barrage(gap + math.floor(sides / 2))
	core_wait(60)
end

-- One of the patterns above with the pause after it.
function core_random_pattern()
	local sides = l_getSides()
	local pick = u_rndInt(0, 2)
	if pick == 0 then
		core_barrage(u_rndInt(0, sides - 1))
		core_wait(45)
	elseif pick == 1 then
		core_alternate(u_rndInt(0, 1), 3, 30)
		core_wait(20)
	else
		local direction = 1
		if u_rndInt(0, 1) == 0 then direction = -1 end
		core_spiral(u_rndInt(0, sides - 1), sides * 2, direction, 6)
		core_wait(40)
	end
end
