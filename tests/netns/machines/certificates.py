"""A certificate authority made for the run, the wildcard certificate it issues to the server,
and one issued the same way that has already expired."""
import base64
import hashlib
import os
import subprocess

DOMAIN = "share.test"
CURVE = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
# An expired certificate needs dates in the past, which only `openssl ca` takes.
CA_CONFIG = """[ca]
default_ca = test
[test]
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = anything
copy_extensions = copy
[anything]
commonName = supplied
"""
EXPIRED_FROM, EXPIRED_UNTIL = "20240101000000Z", "20240102000000Z"


class Certificates:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca = self.path("ca.pem")
        self.ca_key = self.path("ca.key")

    def path(self, name):
        return os.path.join(self.folder, name)

    def openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=self.folder,
                       timeout=60)

    def make(self):
        self.openssl("req", "-x509", *CURVE, "-keyout", self.ca_key, "-out", self.ca, "-days",
                     "2", "-subj", "/CN=Skerrow netns test authority")
        self._request("server")
        self.openssl("x509", "-req", "-in", self.path("server.csr"), "-CA", self.ca, "-CAkey",
                     self.ca_key, "-CAcreateserial", "-days", "1", "-copy_extensions", "copy",
                     "-out", self.path("server.pem"))
        self._request("expired")
        with open(self.path("ca.cnf"), "w") as f:
            f.write(CA_CONFIG.format(dir=self.folder))
        open(self.path("index.txt"), "w").close()
        with open(self.path("serial"), "w") as f:
            f.write("1000\n")
        self.openssl("ca", "-batch", "-config", self.path("ca.cnf"), "-cert", self.ca,
                     "-keyfile", self.ca_key, "-startdate", EXPIRED_FROM, "-enddate",
                     EXPIRED_UNTIL, "-notext", "-in", self.path("expired.csr"), "-out",
                     self.path("expired.pem"))
        return self

    def _request(self, stem):
        self.openssl("req", "-new", *CURVE, "-keyout", self.path(f"{stem}.key"), "-out",
                     self.path(f"{stem}.csr"), "-subj", f"/O=Skerrow netns/CN=*.{DOMAIN}",
                     "-addext", f"subjectAltName=DNS:*.{DOMAIN},DNS:{DOMAIN}")

    def pair(self, stem):
        return self.path(f"{stem}.pem"), self.path(f"{stem}.key")

    def spki_hash(self, stem):
        """What Chromium's --ignore-certificate-errors-spki-list takes: the base64 SHA-256 of
        the certificate's public key."""
        key = subprocess.run(["openssl", "x509", "-in", self.path(f"{stem}.pem"), "-noout",
                              "-pubkey"], check=True, capture_output=True).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key,
                             check=True, capture_output=True).stdout
        return base64.b64encode(hashlib.sha256(der).digest()).decode()
