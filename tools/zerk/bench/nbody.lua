-- Float arithmetic and field access: the Jovian planets orbiting the sun.
local pi = 3.141592653589793
local solar_mass = 4.0 * pi * pi
local days = 365.24

local bodies = {
  {x = 0.0, y = 0.0, z = 0.0, vx = 0.0, vy = 0.0, vz = 0.0, mass = solar_mass},
  {x = 4.84143144246472090e+00, y = -1.16032004402742839e+00, z = -1.03622044471123109e-01,
   vx = 1.66007664274403694e-03 * days, vy = 7.69901118419740425e-03 * days,
   vz = -6.90460016972063023e-05 * days, mass = 9.54791938424326609e-04 * solar_mass},
  {x = 8.34336671824457987e+00, y = 4.12479856412430479e+00, z = -4.03523417114321381e-01,
   vx = -2.76742510726862411e-03 * days, vy = 4.99852801234917238e-03 * days,
   vz = 2.30417297573763929e-05 * days, mass = 2.85885980666130812e-04 * solar_mass},
  {x = 1.28943695621391310e+01, y = -1.51111514016986312e+01, z = -2.23307578892655734e-01,
   vx = 2.96460137564761618e-03 * days, vy = 2.37847173959480950e-03 * days,
   vz = -2.96589568540237556e-05 * days, mass = 4.36624404335156298e-05 * solar_mass},
  {x = 1.53796971148509165e+01, y = -2.59193146099879641e+01, z = 1.79258772950371181e-01,
   vx = 2.68067772490389322e-03 * days, vy = 1.62824170038242295e-03 * days,
   vz = -9.51592254519715870e-05 * days, mass = 5.15138902046611451e-05 * solar_mass},
}

local function advance(bs, n, dt)
  for i = 1, n do
    local bi = bs[i]
    for j = i + 1, n do
      local bj = bs[j]
      local dx = bi.x - bj.x
      local dy = bi.y - bj.y
      local dz = bi.z - bj.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * d2 ^ 0.5)
      local bim = bi.mass * mag
      local bjm = bj.mass * mag
      bi.vx = bi.vx - dx * bjm
      bi.vy = bi.vy - dy * bjm
      bi.vz = bi.vz - dz * bjm
      bj.vx = bj.vx + dx * bim
      bj.vy = bj.vy + dy * bim
      bj.vz = bj.vz + dz * bim
    end
  end
  for i = 1, n do
    local b = bs[i]
    b.x = b.x + dt * b.vx
    b.y = b.y + dt * b.vy
    b.z = b.z + dt * b.vz
  end
end

local function energy(bs, n)
  local e = 0.0
  for i = 1, n do
    local bi = bs[i]
    e = e + 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz)
    for j = i + 1, n do
      local bj = bs[j]
      local dx = bi.x - bj.x
      local dy = bi.y - bj.y
      local dz = bi.z - bj.z
      e = e - bi.mass * bj.mass / (dx * dx + dy * dy + dz * dz) ^ 0.5
    end
  end
  return e
end

local function offset_momentum(bs, n)
  local px, py, pz = 0.0, 0.0, 0.0
  for i = 1, n do
    local b = bs[i]
    px = px + b.vx * b.mass
    py = py + b.vy * b.mass
    pz = pz + b.vz * b.mass
  end
  local sun = bs[1]
  sun.vx = -px / solar_mass
  sun.vy = -py / solar_mass
  sun.vz = -pz / solar_mass
end

local n = #bodies
offset_momentum(bodies, n)
print(string.format("%.17g", energy(bodies, n)))
for step = 1, 200000 do advance(bodies, n, 0.01) end
print(string.format("%.17g", energy(bodies, n)))
