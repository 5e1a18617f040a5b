#!/usr/bin/env bash
# Makes the certificates of the chain and interop tests with the openssl command, in the folder
# given: keys NAME.key, certificates NAME.pem, each with the subject CN=NAME. Certificates of one
# level are made at once; a level's issuers come from the levels before it.
#   tls/test/make_certs.sh FOLDER
set -euo pipefail
cd "$1"
export OPENSSL_CONF=/dev/null

# cert NAME ISSUER KEY DAYS EXTENSIONS [more openssl req options]: ISSUER "-" makes it
# self-signed; KEY is an EC curve, rsa or ed25519.
cert() {
    local name=$1 issuer=$2 key=$3 days=$4 ext=$5 serial=$(((RANDOM << 30) | (RANDOM << 15) | RANDOM))
    shift 5
    local keyopt=(-newkey ec -pkeyopt "ec_paramgen_curve:$key")
    [ "$key" = rsa ] && keyopt=(-newkey rsa:2048)
    [ "$key" = rsa1024 ] && keyopt=(-newkey rsa:1024)
    [ "$key" = ed25519 ] && keyopt=(-newkey ed25519)
    local ca=()
    [ "$issuer" = - ] || ca=(-CA "$issuer.pem" -CAkey "$issuer.key")
    local exts=()
    IFS='|' read -ra parts <<<"$ext"
    for e in "${parts[@]}"; do exts+=(-addext "$e"); done
    openssl req -new -x509 "${keyopt[@]}" -nodes -keyout "$name.key" -subj "/CN=$name" \
        -days "$days" -set_serial "$serial" "${ca[@]}" "${exts[@]}" -out "$name.pem" "$@" \
        2>"$name.err" || { cat "$name.err" >&2; exit 1; }
    rm -f "$name.err"
}

ca='basicConstraints=critical,CA:true|keyUsage=critical,keyCertSign,cRLSign'
leaf='basicConstraints=CA:false|keyUsage=critical,digitalSignature|extendedKeyUsage=serverAuth'
www='subjectAltName=DNS:www.test'
local_names='subjectAltName=DNS:localhost,IP:127.0.0.1'

# Roots.
cert root - prime256v1 3650 "$ca" &
cert other_root - prime256v1 3650 "$ca" &
cert root_len0 - prime256v1 3650 "basicConstraints=critical,CA:true,pathlen:0|keyUsage=critical,keyCertSign" &
cert rsa_root - rsa 3650 "$ca" &
cert self_leaf - prime256v1 30 "$leaf|$www" &
cert weak_root - rsa1024 3650 "$ca" &
cert self_ca_leaf - prime256v1 30 "basicConstraints=critical,CA:true|$www" &
wait
# Intermediates.
cert inter root prime256v1 3650 "$ca" &
cert short_inter root prime256v1 10 "$ca" &
cert inter_len0 root_len0 prime256v1 3650 "$ca" &
cert constrained root prime256v1 3650 "$ca|nameConstraints=critical,permitted;DNS:good.test,excluded;DNS:no.good.test,permitted;IP:10.0.0.0/255.0.0.0" &
cert not_ca root prime256v1 3650 "basicConstraints=CA:false" &
cert no_cert_sign root prime256v1 3650 "basicConstraints=critical,CA:true|keyUsage=critical,digitalSignature" &
cert ed_inter root ed25519 3650 "$ca" &
cert p521_inter root secp521r1 3650 "$ca" &
cert direct_len0 root_len0 prime256v1 30 "$leaf|$www" &
cert rsa_leaf rsa_root rsa 30 "$leaf|$local_names" -sha512 &
cert p384_leaf rsa_root secp384r1 30 "$leaf|$local_names" -sha384 &
cert pss_signed rsa_root prime256v1 30 "$leaf|$www" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1 &
cert weak_leaf rsa_root rsa1024 30 "$leaf|$www" &
cert under_weak_root weak_root prime256v1 30 "$leaf|$www" &
# Name constraints of every form the RFC 5280 cases need, one intermediate each.
nc() { cert "$1" root prime256v1 3650 "$ca|nameConstraints=critical,$2" & }
nc nc_no_bar 'excluded;DNS:bar.example.com'
nc nc_in_example 'permitted;DNS:example.com'
nc nc_in_bar 'permitted;DNS:bar.example.com'
nc nc_under_example 'permitted;DNS:.example.com'
nc nc_not_under_example 'excluded;DNS:.example.com'
nc nc_in_net 'permitted;IP:192.0.2.0/255.255.255.0'
nc nc_not_net 'excluded;IP:192.0.2.0/255.255.255.0'
nc nc_mail 'permitted;email:example.com'
nc nc_other 'permitted;otherName:1.3.6.1.4.1.55555.1;UTF8:x'
wait
# A self-issued intermediate (its subject is its issuer's) under a constrained one.
cert nc_self_issued nc_in_example prime256v1 3650 "$ca" -subj /CN=nc_in_example &
# Leaves.
cert leaf inter prime256v1 30 "$leaf|subjectAltName=DNS:www.test,DNS:*.wild.test,IP:10.0.0.1" &
cert dns_only inter prime256v1 30 "$leaf|subjectAltName=DNS:localhost" &
cert cn_only inter prime256v1 30 "$leaf" &
cert under_short short_inter prime256v1 30 "$leaf|$www" &
cert under_len0 inter_len0 prime256v1 30 "$leaf|$www" &
cert in_tree constrained prime256v1 30 "$leaf|subjectAltName=DNS:www.good.test,IP:10.1.2.3" &
cert out_of_tree constrained prime256v1 30 "$leaf|subjectAltName=DNS:www.bad.test" &
cert excluded constrained prime256v1 30 "$leaf|subjectAltName=DNS:x.no.good.test" &
cert ip_out constrained prime256v1 30 "$leaf|subjectAltName=DNS:ip.good.test,IP:192.168.0.1" &
cert under_not_ca not_ca prime256v1 30 "$leaf|$www" &
cert under_no_cert_sign no_cert_sign prime256v1 30 "$leaf|$www" &
cert client_only inter prime256v1 30 "keyUsage=critical,digitalSignature|extendedKeyUsage=clientAuth|$www" &
cert key_agreement inter prime256v1 30 "keyUsage=critical,keyAgreement|$www" &
cert any_usage inter prime256v1 30 "extendedKeyUsage=anyExtendedKeyUsage|$www" &
cert strange_critical inter prime256v1 30 "$leaf|$www|1.2.3.4=critical,ASN1:UTF8String:strange" &
cert sha1_signed inter prime256v1 30 "$leaf|$www" -sha1 &
cert under_ed ed_inter prime256v1 30 "$leaf|$www" &
cert under_p521 p521_inter prime256v1 30 "$leaf|$www" &
cert ca_leaf inter prime256v1 30 "basicConstraints=critical,CA:true|keyUsage=critical,digitalSignature|$www" &
cert cert_sign_leaf inter prime256v1 30 "keyUsage=critical,digitalSignature,keyCertSign|$www" &
cert leaf_with_nc inter prime256v1 30 "$leaf|$www|nameConstraints=critical,permitted;DNS:www.test" &
# Server identities for localhost under inter, one of each kind of key the server signs with,
# and one marked as a CA.
cert local_p256 inter prime256v1 30 "$leaf|$local_names" &
cert local_p384 inter secp384r1 30 "$leaf|$local_names" &
cert local_rsa inter rsa 30 "$leaf|$local_names" &
cert local_ed inter ed25519 30 "$leaf|$local_names" &
cert local_ca inter prime256v1 30 "basicConstraints=critical,CA:true|$local_names" &
# Leaves for the name constraints.
ncleaf() { cert "$1" "$2" prime256v1 30 "$leaf|subjectAltName=$3" & }
ncleaf wild_no_bar nc_no_bar 'DNS:*.example.com'
ncleaf foo_no_bar nc_no_bar 'DNS:foo.example.com'
ncleaf bar_no_bar nc_no_bar 'DNS:bar.example.com'
ncleaf deep_wild_no_bar nc_no_bar 'DNS:*.a.example.com'
ncleaf wild_in_example nc_in_example 'DNS:*.example.com'
ncleaf wild_in_bar nc_in_bar 'DNS:*.example.com'
ncleaf wild_under_example nc_under_example 'DNS:*.example.com'
ncleaf wild_not_under_example nc_not_under_example 'DNS:*.example.com'
ncleaf apex_not_under_example nc_not_under_example 'DNS:example.com'
ncleaf ip_in_net nc_in_net 'IP:192.0.2.5'
ncleaf ip_off_net nc_in_net 'IP:198.51.100.1'
ncleaf ip_not_net nc_not_net 'IP:192.0.2.5'
ncleaf mail_in nc_mail 'DNS:x.example.com,email:a@example.com'
ncleaf mail_out nc_mail 'DNS:x.example.com,email:a@other.com'
ncleaf other_name nc_other 'DNS:x.example.com,otherName:1.3.6.1.4.1.55555.1;UTF8:y'
ncleaf no_other_name nc_other 'DNS:x.example.com'
wait
ncleaf outside_self_issued nc_self_issued 'DNS:www.other.test'
ncleaf inside_self_issued nc_self_issued 'DNS:www.example.com'
wait
# A leaf whose validity ended in 2020, made with the ca command, which takes dates.
printf '%s\n' '[ca]' 'default_ca = d' '[d]' 'database = index.txt' 'new_certs_dir = .' \
    'serial = serial.txt' 'default_md = sha256' 'policy = p' 'copy_extensions = copy' \
    'unique_subject = no' '[p]' 'commonName = supplied' >ca.cnf
: >index.txt
echo 1000 >serial.txt
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout expired.key \
    -subj /CN=expired -addext "$local_names" -out expired.csr 2>/dev/null
openssl ca -batch -notext -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr \
    -out expired.pem -startdate 20200101000000Z -enddate 20200201000000Z 2>/dev/null
rm -f expired.csr ca.cnf index.txt* serial.txt* ./*.old 1000.pem
