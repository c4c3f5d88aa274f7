-- Event Driven: the level's own event list does most of the work (see its "events"); the
-- script spawns the walls and reacts to increments.
execScript("patterns.lua")

function onLoad()
	log("sides at start: " .. getLevelValueInt("sides"))
end

function onStep()
	local sides = getSides()
	if math.random(0, 3) == 0 then
		-- four barrages whose gap walks around the centre
		local gap = math.random(0, sides - 1)
		for step = 0, 3 do
			barrage(gap + step)
			wait(delay(28))
		end
	else
		random_pattern()
	end
end

function onIncrement()
	playSound("qv_basics192_chime.ogg")
	-- a little more 3D skew with every increment, up to 0.4
	setStyleValueFloat("3D_skew", math.min(getStyleValueFloat("3D_skew") + 0.04, 0.4))
end
